#ifndef CVP_BENCH_BENCHCORPUS_H
#define CVP_BENCH_BENCHCORPUS_H

// The class files the class-file and instrumentation benchmarks run over,
// read into memory once so that no iteration touches the disk. The corpus
// is CVP_CLASSFILE_CORPUS (a directory or a jar) or, by default, what the
// classfile_corpus test extracted (CVP_DEFAULT_CORPUS, set by the build).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ClassCorpus.h"
#include "foundation/KVector.h"

struct BenchCorpus {
  std::vector<KVector<unsigned char>*> classes;
  long bytes = 0;
};

// Files of minBytes bytes or fewer are left out. Ends the process when no
// class is found: a benchmark over nothing would report nonsense.
inline const BenchCorpus& benchCorpus(size_t minBytes) {
  static BenchCorpus* ourCorpus = [minBytes] {
    BenchCorpus* c = new BenchCorpus();
    const char* path = getenv("CVP_CLASSFILE_CORPUS");
    std::string root = path != nullptr ? path : CVP_DEFAULT_CORPUS;
    std::string error;
    ClassCorpus::visit(
        root,
        [c, minBytes](const std::string&, const std::vector<unsigned char>& bytes) {
          if (bytes.size() > minBytes) {
            c->classes.push_back(new KVector<unsigned char>(bytes.data(), (int)bytes.size()));
            c->bytes += (long)bytes.size();
          }
        },
        &error);
    if (c->classes.empty()) {
      fprintf(stderr, "no classes under %s (%s); run the classfile_corpus test first or set CVP_CLASSFILE_CORPUS\n",
              root.c_str(), error.c_str());
      exit(1);
    }
    return c;
  }();
  return *ourCorpus;
}

#endif

/*
 * Builds method filters from two texts and applies them to method records. The filter text and the
 * wall-time text each come from a file or, failing that, from built-in text. reloadFilters parses
 * each line with parseFilter into a Filter of up to three wildcard patterns and stores it in the
 * shared ourFilters vector. It then appends the fixed wait methods and re-matches every stamped
 * method record. applyFilters folds every filter's verdict into the record's filtered, wall-time
 * and wait flags, so it must run after reloadFilters for the current set to count.
 */
#include "engines/Filter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "database/DB.h"
#include "engines/MethodFlags.h"
#include "foundation/DebugSwitches.h"
#include "foundation/FileUtils.h"
#include "foundation/KImmortal.h"
#include "foundation/Logger.h"
#include "foundation/TextUtils.h"

namespace {

constexpr int kFilterCapacity = 16;
// Class, method and signature; parseFilter rejects a line with more tokens than this.
constexpr int kMaxTokens = 3;
// Both file names are relative to the user's home directory and are used only when no explicit
// path is given.
constexpr const char* kFilterFile = "/.cvp/config/.filters";
constexpr const char* kWallTimeFile = "/.cvp/config/.walltime";

// Every reload adds these as wait methods (any signature).
const char* const kWaitMethods[][2] = {
    {"java.lang.Object", "wait"},
    {"java.lang.Thread", "sleep"},
    {"java.lang.Thread", "yield"},
    {"java.net.PlainSocketImpl", "socketAccept"},
    {"java.net.PlainSocketImpl", "accept"},
    {"sun.nio.ch.ServerSocketChannelImpl", "accept0"},
    {"sun.misc.Unsafe", "park"},
    {"sun.nio.ch.EPollArrayWrapper", "epollWait"},
    // The same blocking points in the class libraries of Java 9 and later:
    // LockSupport parks through the internal Unsafe, selectors wait in
    // EPoll, sockets block in Net, and since Java 19/21 Thread.sleep, yield
    // and Object.wait block in private natives below the public methods.
    {"jdk.internal.misc.Unsafe", "park"},
    {"sun.nio.ch.EPoll", "wait"},
    {"sun.nio.ch.Net", "accept"},
    {"sun.nio.ch.Net", "poll"},
    {"java.lang.Thread", "sleep0"},
    {"java.lang.Thread", "sleepNanos0"},
    {"java.lang.Thread", "yield0"},
    {"java.lang.Object", "wait0"},
};

// Filter::ourFilters is bound to the value held in this cell.
KImmortal<KVector<Filter*>> ourFiltersCell(kFilterCapacity);

// "*" and "**" match everything: stored as null, so matching skips them.
char* patternCopy(const KString& pattern) {
  // Null patterns let matches() succeed without calling wildcardMatch. Exclude lines get a "*"
  // suffix, so an omitted method becomes "*" + "*" = "**" and is stored as null as well.
  if (pattern == "*" || pattern == "**") {
    return nullptr;
  }
  return k_strdup(pattern.c_str());
}

// A file that is missing gives the built-in text; so does anything else
// named there (a FIFO would hold up the VM's start for ever), logged.
KString readSpec(const char* path, const char* homeRelativeFile, const char* builtIn) {
  // An explicit path wins; otherwise the file is the home directory followed by homeRelativeFile.
  KString fileName = path != nullptr ? KString(path) : getUserHome() + homeRelativeFile;
  FileRefusal refusal = FileRefusal::kNone;
  FILE* file = openRegularFile(fileName, "r", &refusal);
  // Only a non-regular file is logged; a missing file or any other refusal falls back to the
  // built-in text silently.
  if (file == nullptr) {
    if (refusal == FileRefusal::kNotRegularFile) {
      Logger::message(KString("filter file ") + Logger::asOneLine(fileName) +
                      " not read: it is not a regular file; the built-in filters apply");
    }
    return KString(builtIn);
  }
  KString text = readFile(file);
  std::fclose(file);
  return text;
}

// Id 0, an unknown id and a record without a body all read as empty text. A null pattern still
// matches that, but a pattern such as "java.*" does not.
const char* textOf(int stringId) {
  if (stringId == 0) {
    return "";
  }
  const StringRecord* record = ourDB->stringTable->findRecord(stringId);
  return record == nullptr || record->body == nullptr ? "" : record->body;
}

bool matches(const char* pattern, const char* text) {
  return pattern == nullptr || wildcardMatch(pattern, text);
}

}  // namespace

// The static reference is bound once to the immortal cell's vector, so every reload reuses the
// same vector.
KVector<Filter*>& Filter::ourFilters = ourFiltersCell.myValue;
bool Filter::ourWithInclusiveFilters = false;
uint32_t Filter::ourGeneration = 0;

// Non-null patterns are duplicated with k_strdup and released with free in the destructor, so each
// Filter owns its three strings.
Filter::Filter(const char* classNamePattern, const char* methodNamePattern, const char* signaturePattern, int type)
    : myClassNamePattern(classNamePattern == nullptr ? nullptr : k_strdup(classNamePattern)),
      myMethodNamePattern(methodNamePattern == nullptr ? nullptr : k_strdup(methodNamePattern)),
      mySignaturePattern(signaturePattern == nullptr ? nullptr : k_strdup(signaturePattern)),
      myType(type) {
}

Filter::~Filter() {
  std::free(myClassNamePattern);
  std::free(myMethodNamePattern);
  std::free(mySignaturePattern);
}

// The patterns are checked in order class, method, signature, and the check stops at the first
// mismatch.
bool Filter::accept(const MethodRecord* record) const {
  return matches(myClassNamePattern, textOf(record->classSid)) &&
         matches(myMethodNamePattern, textOf(record->nameSid)) &&
         matches(mySignaturePattern, textOf(record->signatureSid));
}

KString Filter::readFilterSpecFromFile(const char* path) {
  return readSpec(path, kFilterFile, ourBuiltInFilterText);
}

KString Filter::readWallTimeSpecFromFile(const char* path) {
  return readSpec(path, kWallTimeFile, ourBuiltInWallTimeText);
}

// A line made only of blanks or with four or more tokens yields null after the warning.
Filter* parseFilter(const KString& line, int type) {
  KVectorSafe<KString> tokens(kMaxTokens + 1);
  line.split(" \t", tokens);
  if (tokens.size() == 0 || tokens.size() > kMaxTokens) {
    Logger::message(KString("*** WARNING! *** Invalid filter specification: ") + line, nullptr);
    return nullptr;
  }
  // Exclude and include lines match by prefix: "java.*" covers every method
  // of every class below java. Wall-time and wait lines match exactly.
  const char* suffix = type == Filter::kExclude || type == Filter::kInclude ? "*" : "";
  // An exclude line "java.* get" gives class "java.**", method "get*" and signature "**" (null).
  // The wall-time line "java.io.RandomAccessFile read ()I" keeps all three patterns exact, so
  // readBytes is not matched by it.
  KString classPattern = tokens.get(0) + suffix;
  KString methodPattern = (tokens.size() > 1 ? tokens.get(1) : KString("*")) + suffix;
  KString signaturePattern = (tokens.size() > 2 ? tokens.get(2) : KString("*")) + suffix;
  if (DebugSwitches::isDebug("filters")) {
    Logger::message(KString("filter: type=") + KString(type) + " " + classPattern + " " + methodPattern + " " +
                        signaturePattern,
                    nullptr);
  }
  // The filter is built with null patterns and then given patternCopy results, so "*" and "**"
  // stay null instead of being duplicated.
  auto* filter = new Filter(nullptr, nullptr, nullptr, type);
  filter->myClassNamePattern = patternCopy(classPattern);
  filter->myMethodNamePattern = patternCopy(methodPattern);
  filter->mySignaturePattern = patternCopy(signaturePattern);
  return filter;
}

void Filter::reloadFilters(const KString& filterText, const KString& wallTimeText) {
  // The generation goes up before anything changes, so flag conclusions from the previous set stop
  // holding as the set is replaced.
  ourGeneration++;
  // The old filters are dropped first, so a reload replaces the set and never adds to it.
  ourFilters.deleteContent();
  ourWithInclusiveFilters = false;

  // Line feeds and carriage returns both end a line, so that a filter file
  // saved with CR LF line ends matches (a kept CR would end every pattern
  // and no class name would ever match it).
  KVectorSafe<KString> lines(64);
  // Splitting on both characters can leave empty lines; those are skipped below.
  filterText.split("\n\r", lines);
  for (int i = 0; i < lines.size(); i++) {
    const KString& line = lines.get(i);
    if (line.startsWith("#")) {
      continue;
    }
    int type = kExclude;
    KString pattern = line;
    // Only a leading "+" marks an include; the rest of the line is parsed like an exclude line.
    if (line.startsWith("+")) {
      type = kInclude;
      pattern = line.substring(1, line.length());
    }
    // A lone "+" leaves an empty pattern and is skipped, not reported as invalid.
    if (pattern.length() == 0) {
      continue;
    }
    Filter* filter = parseFilter(pattern, type);
    if (filter != nullptr) {
      ourFilters.add(filter);
      if (type == kInclude) {
        // The flag is set only when an include line actually parsed, so an invalid "+" line leaves
        // it false.
        ourWithInclusiveFilters = true;
      }
    }
  }

  KVectorSafe<KString> wallLines(16);
  wallTimeText.split("\n\r", wallLines);
  for (int i = 0; i < wallLines.size(); i++) {
    const KString& line = wallLines.get(i);
    if (line.startsWith("#") || line.length() == 0) {
      continue;
    }
    // Wall-time lines have no "+" form; a leading "+" would simply become part of the class
    // pattern.
    Filter* filter = parseFilter(line, kWallTime);
    if (filter != nullptr) {
      ourFilters.add(filter);
    }
  }

  // Wait methods get no suffix and a null signature, so only the exact class and method name
  // match, with any signature.
  for (const auto& wait : kWaitMethods) {
    ourFilters.add(new Filter(wait[0], wait[1], nullptr, kWait));
  }

  // Deleted rows (negative stamp) are filtered again too.
  ourDB->methodTable->getRecords().forEachAllocated([](int, MethodRecord& method) {
    if (method.stamp != 0) {
      applyFilters(&method);
    }
  });
}

// Each of the four types ends as a single true/false verdict. The filter order (exclude and
// include, then wall-time, then wait) matters only because a wall-time match stops the scan.
void Filter::applyFilters(MethodRecord* record) {
  const char* className = textOf(record->classSid);
  const char* methodName = textOf(record->nameSid);
  const char* signature = textOf(record->signatureSid);
  bool wall = false;
  bool excluded = false;
  bool included = false;
  bool wait = false;
  for (int i = 0; i < ourFilters.size(); i++) {
    const Filter* filter = ourFilters.get(i);
    bool* verdict = nullptr;
    switch (filter->myType) {
      case kWallTime: verdict = &wall; break;
      case kExclude: verdict = &excluded; break;
      case kInclude: verdict = &included; break;
      case kWait: verdict = &wait; break;
      default: continue;
    }
    if (*verdict) {
      continue;  // this type already matched; only the set of types counts
    }
    *verdict = matches(filter->myClassNamePattern, className) &&
               matches(filter->myMethodNamePattern, methodName) &&
               matches(filter->mySignaturePattern, signature);
    if (wall) {
      break;  // a wall-time method is never filtered nor a wait method
    }
  }

  int flags = record->flags;
  if (wall) {
    // A wall-time match overrides everything: the method is never filtered and never a wait
    // method, whatever else matched.
    flags = (flags | kMethodWallTime) & ~(kMethodFiltered | kMethodWait);
  } else {
    flags &= ~kMethodWallTime;
    // Exclusion needs an exclude match, no include match, and a method not marked
    // J2EE-instrumented. For example, with "com.x.*" excluded and "+com.x.y.*" included,
    // com.x.y.A.run stays unfiltered.
    if (excluded && !included && (flags & kMethodJ2EEInstrumented) == 0) {
      flags |= kMethodFiltered;
    } else {
      flags &= ~kMethodFiltered;
    }
    if (wait) {
      flags |= kMethodWait;
    } else {
      flags &= ~kMethodWait;
    }
  }
  // Restamping only on a real change keeps unchanged records out of the next stamp's delta.
  if (flags != record->flags) {
    record->flags = flags;
    record->stamp = ourDB->myCurrentStamp;
  }
}

// The filter text used when the filter file cannot be opened: "+" lines are includes and the rest
// are prefix excludes.
const char* const Filter::ourBuiltInFilterText =
    "$Dispatch*\n"
    "$Http*\n"
    "$Markup*\n"
    "$Page*\n"
    "$Property*\n"
    "$Proxy*\n"
    "$Request*\n"
    "+*TapestryFilter*\n"
    "+com.ibm.websphere.samples.*\n"
    "+org.apache.jsp.*\n"
    "allaire.jrun*\n"
    "antlr.*\n"
    "apple.*\n"
    "atg.*\n"
    "bsh.*\n"
    "c8*\n"
    "com.acumenat.*\n"
    "com.adventnet.*\n"
    "com.apple.*\n"
    "com.asn1c.*\n"
    "com.bea.*\n"
    "com.beasys.*\n"
    "com.borland.*\n"
    "com.caucho.*\n"
    "com.certicom.*\n"
    "COM.cloudscape.*\n"
    "com.evermind.*\n"
    "com.ibm.*\n"
    "com.inprise.*\n"
    "com.intellij.rt.execution.*\n"
    "com.iplanet.*\n"
    "com.livesoftware*\n"
    "com.netscape.server.http.*\n"
    "COM.objectspace.*\n"
    "com.octetstring.*\n"
    "com.orionserver.*\n"
    "com.phaos.*\n"
    "com.pointbase.*\n"
    "COM.rsa.*\n"
    "com.rsa.*\n"
    "com.sssw.*\n"
    "com.sun.*\n"
    "com.sybase.*\n"
    "com.unify.*\n"
    "com.visigenic.*\n"
    "com.corvane.probes.*\n"
    "com.corvane.runtime.*\n"
    "compressionFilters.*\n"
    "filters.*\n"
    "gnu.*\n"
    "java.*\n"
    "javax.*\n"
    "jrockit.*\n"
    "jrun.*\n"
    "jrunx.*\n"
    "junit.*\n"
    "listeners.*\n"
    "netscape.*\n"
    "newatlanta.servletexec.*\n"
    "org.apache.*\n"
    "org.eclipse.*\n"
    "org.enhydra.*\n"
    "org.hsql.*\n"
    "org.jboss.*\n"
    "org.jbossmq.*\n"
    "org.mozilla.*\n"
    "org.omg.CORBA.*\n"
    "org.omg.CosNaming.*\n"
    "org.w3c.*\n"
    "org.xml.*\n"
    "solid.*\n"
    "ssa.*\n"
    "sun.*\n"
    "sunw.*\n"
    "weblogic.*";

// The wall-time text used when the wall-time file cannot be opened: each line names a class,
// method and signature, matched exactly.
const char* const Filter::ourBuiltInWallTimeText =
    "java.io.RandomAccessFile    readBytes    ([BII)I\n"
    "java.io.RandomAccessFile    read         ()I\n"
    "java.io.RandomAccessFile    write        (I)V\n"
    "java.io.RandomAccessFile    writeBytes   ([BII)V\n"
    "java.net.SocketInputStream  socketRead0  (Ljava/io/FileDescriptor;[BIII)I\n"
    "java.net.SocketOutputStream socketWrite0 (Ljava/io/FileDescriptor;[BII)V\n";

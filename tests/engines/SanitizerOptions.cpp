// Default sanitizer options of the test programs that create a JVM in their
// own process. The JVM handles SIGSEGV itself (implicit null checks,
// safepoint polls), and LeakSanitizer's exit-time scan of a process with a
// live JVM crashes; both must be left to the JVM. In a build without the
// sanitizers nothing calls this function. The run-time library finds it in
// the program's dynamic symbols, hence the default visibility.

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0:handle_segv=0:allow_user_segv_handler=1";
}

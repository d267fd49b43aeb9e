// Linked into the pilko command in sanitizer builds only: fontconfig,
// loaded with Qt, keeps caches that it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

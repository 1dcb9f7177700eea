/* standin_empty.c - a library with no libmpv entry point of its own that
 * links a libmpv: the loader must not take the functions of the library it
 * depends on for its own. */
__attribute__((visibility("default"))) int brix_standin_empty_marker(void) { return 42; }

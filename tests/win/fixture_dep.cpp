// A library that another fixture imports from, so that a test can tell
// whether a library's dependencies were looked for in its own directory.
extern "C" __declspec(dllexport) unsigned long brix_fixture_dep_value() { return 0x00DE0007ul; }

#include "x11/x11_test_support.h"
TEST(X11Real, Placeholder) {}

// libmpv's enum fields (node formats, event ids, end-file reasons) read as
// plain ints: libmpv, or another library standing in for it, may hand values
// that the enums have no name for, and holding such a value in the enum type
// is undefined behaviour in C++.
#pragma once

#include <cstdint>
#include <cstring>

template <typename E>
int32_t brix_mpv_enum_int(const E &field) {
    static_assert(sizeof(E) == sizeof(int32_t));
    int32_t v = 0;
    std::memcpy(&v, &field, sizeof v);
    return v;
}

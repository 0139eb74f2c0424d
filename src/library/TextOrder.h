#pragma once
// Plain code-point order of texts. QString compares UTF-16 code units, which puts characters
// above U+FFFF (stored as surrogates) before U+E000…U+FFFF; this order does not.

#include <QString>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brc {

inline bool codePointLessView(std::u16string_view a, std::u16string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    // Paths share long prefixes: step over equal runs four units at a time.
    for (; i + 4 <= n; i += 4) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            i += size_t(std::countr_zero(x ^ y)) / 16;
            break;
        }
    }
    while (i < n && a[i] == b[i])
        ++i;
    if (i == n)
        return a.size() < b.size();
    // Lift surrogates above the rest of the BMP, so units compare like code points.
    auto fix = [](char16_t u) -> int { return u >= 0xE000 ? u - 0x800 : (u >= 0xD800 ? u + 0x2000 : u); };
    return fix(a[i]) < fix(b[i]);
}

inline bool codePointLess(const QString& a, const QString& b)
{
    return codePointLessView(
        std::u16string_view(reinterpret_cast<const char16_t*>(a.constData()), size_t(a.size())),
        std::u16string_view(reinterpret_cast<const char16_t*>(b.constData()), size_t(b.size())));
}

} // namespace brc

#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace kestrel {

// Composite formatting in the style the layouts' tip texts are written in: "{0}", "{1:N2}",
// "{0,8:F1}", "{{" and "}}" for braces. Number formats: N/n (grouped, default 2 decimals),
// F/f (fixed, default 2), D/d (integer, zero-padded to the digits given), P/p (percent,
// "45.00 %"), and custom patterns of 0, #, "." and "," ("0.00", "#,##0.0", "0%"). Numbers use the
// invariant culture.
class StringFormat {
public:
    using Arg = std::variant<int64_t, double, std::string>;

    // Returns false (leaving out untouched) on a malformed format or an argument index beyond
    // the arguments; error then says why.
    static bool TryFormat(std::string_view format, std::initializer_list<Arg> args, std::string& out,
                          std::string* error = nullptr);
    // The formatted text, or the format itself when it is malformed (so a bad tip text still
    // shows something instead of nothing).
    static std::string Format(std::string_view format, std::initializer_list<Arg> args);

    // One number with a standard or custom format ("N2", "0.00"); a bad format gives the number
    // in its general form.
    static std::string FormatNumber(double value, std::string_view spec);
};

}  // namespace kestrel

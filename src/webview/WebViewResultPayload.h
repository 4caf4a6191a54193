#pragma once
#include <string>

namespace kestrel {

// A result the native side reports to a web view.
struct WebViewResultPayload {
    std::string identifier;
    std::string resultCode;
    std::string data;
};

}  // namespace kestrel

#pragma once
// The page's content security policy, written once in content_security_policy.txt: the
// program sends it with every page file, and the staged index.html carries the same text in
// its meta tag.
#include <string_view>

namespace mirovane {

std::string_view page_content_security_policy();

}  // namespace mirovane

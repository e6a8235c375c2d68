#pragma once
// The one place that strips secrets from links before they reach an error text or a log line:
// the fragment of archive and request links holds keys, and user information holds passwords.

#include <string>
#include <string_view>

namespace tess {

// The link with its fragment replaced by "#redacted" and any user information
// ("scheme://user:password@host") removed. Text that is not a URL loses everything after a
// "#" as well.
std::string RedactURL(std::string_view url);

}  // namespace tess

#pragma once

// What a downloaded release must be, beyond carrying the release key's signature, before it may
// replace the program: a program this computer can run, and, where the signature's trusted
// comment says which release it is, the release that was offered. A file signed for another
// purpose, for another computer or for another version never takes the program's place.

#include <string_view>

#include "update/semver.h"
#include "util/result.h"

namespace halvo::update {

// Checks, in this order, that the signature's trusted comment does not name another version or
// platform than the offer (it holds tab-separated "name:value" fields, "timestamp:...\tfile:...";
// a "version" field must name `offered_version` and a "platform" field `platform`), that the
// offer is newer than `running`, and that `bytes` are an ELF executable (or position-independent
// executable) for this machine, whole up to its program headers. Fails with the first fault.
Status check_package(std::string_view bytes, std::string_view offered_version,
                     std::string_view trusted_comment, const Version& running,
                     std::string_view platform);

}  // namespace halvo::update

// SHA-256 and HMAC-SHA256 digests computed two ways, for the suites that
// compare keyhash with a reference: by libcrypto, and by the library's
// context operations with the data fed in given pieces.  A key is any
// byte string, the empty one included; no key (nullopt) means plain
// SHA-256.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vornkit::test {

using Key = std::optional<std::string>;

// libcrypto's digest, as 32 raw bytes.
std::string reference_digest(const Key &key, const std::string &data);

// The same as lower-case hex.
std::string reference_hex(const Key &key, const std::string &data);

// libcrypto's HMAC-SHA256 in hex, as keyhash prints it.
inline std::string hex_hmac(const std::string &key, const std::string &data) {
  return reference_hex(key, data);
}

// The digest in hex from _vorn_keyhash_new, _update and _finalize, the
// data fed in pieces of the given sizes taken in turn and repeated (none:
// all at once); a failure fails the current test and gives "".
std::string library_hex(const Key &key, const std::string &data,
                        const std::vector<size_t> &pieces = {});

}  // namespace vornkit::test

#pragma once
// The public half of the release-signing key (base64 of the raw 32-byte Ed25519 key), compiled in
// from the one-line file "release-key.pub" beside this header. The private half never leaves the
// release machine. Until a real key is set the file holds a placeholder that is no key at all, so
// every download fails its signature check.

namespace ambervale::updates::ReleaseKey {

extern const char* const publicKey;

} // namespace ambervale::updates::ReleaseKey

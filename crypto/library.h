#pragma once

namespace crypto {

// Makes libgcrypt ready for use. Safe to call from any thread, any number of
// times; the first call does the work and later calls return at once. Every
// function of this package calls it, so callers need not.
void EnsureLibraryReady();

}  // namespace crypto

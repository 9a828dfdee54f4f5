// The same JSON text built by two JSON libraries, for comparison only.
#pragma once

#include <string>

#include "FingerprintAnalysis.h"

namespace bench {

using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

std::string RapidJsonText(const FingerprintAnalysis& e);
// With RapidJSON's UTF-8 validation (kWriteValidateEncodingFlag), the peer for valid UTF-8.
std::string RapidJsonValidatingText(const FingerprintAnalysis& e);
std::string NlohmannText(const FingerprintAnalysis& e);
// RapidJSON over one buffer that the thread keeps from text to text, as a host that writes many
// texts would; plain and validating.
std::string RapidJsonReusedText(const FingerprintAnalysis& e);
std::string RapidJsonValidatingReusedText(const FingerprintAnalysis& e);
// yyjson over a pool, in its fastest mode (only with FPA_YYJSON_DIR: bench/yyjson_peer.cpp).
std::string YyjsonPooledText(const FingerprintAnalysis& e);

}  // namespace bench

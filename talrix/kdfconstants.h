#pragma once

// Label and context of the channel key derivation. The controller derives the
// same key, so these are part of the channel protocol and must match it.
namespace talrix {
namespace crypto {

constexpr char kKdfLabel[] = "TAMSELKD";
constexpr char kKdfContext[] = "OSTRELCHANNEL1";

static_assert(sizeof kKdfLabel - 1 == 8, "the label is 8 characters");
static_assert(sizeof kKdfContext - 1 == 14, "the context is 14 characters");

} // namespace crypto
} // namespace talrix

#include "capture/calls.h"

std::size_t Calls::AddressHash::operator()(const AddressKey &k) const { return k.port; }
void Calls::Message(const FlowKey &, bool, double, const uint8_t *, std::size_t) { ++counts.messages; }
const Call *Calls::Claim(const FlowKey &, double, bool *) const { return nullptr; }
bool Calls::Media(const FlowKey &, double, CallMedia *) const { return false; }
void Calls::Attach(const Call *, Stream *) {}

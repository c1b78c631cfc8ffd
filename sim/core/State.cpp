/*
 * Writes and reads named sections: a length byte, the name, a 32-bit length and the contents. The
 * writer's begin() leaves that length at 0 and end() fills it in; the reader's begin() makes it
 * the limit for the reads that follow, and end() demands that they reached it. Bytes that do not
 * fit raise StateError, calls out of order std::logic_error.
 */
#include "core/State.h"

namespace dorbo::sim {

namespace {
constexpr unsigned kLengthBytes = 4;
}

void StateWriter::begin(std::string_view name) {
  if (open_) throw std::logic_error("state sections do not nest");
  open_ = true;
  // One byte holds the length, so a name must stay within 255 characters.
  u8(static_cast<uint8_t>(name.size()));
  bytes(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  sectionLength_ = bytes_.size();
  u32(0);
  if (!layout_) return;
  layout_->push_back({std::string(name), {}});
  fieldBytes_ = 0;
}

void StateWriter::noteField(std::string_view name, std::string_view kind, size_t bytes, const Check& check,
                            unsigned unit) {
  if (!open_) throw std::logic_error("a state field outside any section");
  // The field's bytes are already written, so its start is counted back from the end: with 32
  // bytes so far, 8 of them the field's, and contents from 20 on, it lies at 4.
  const size_t contents = sectionLength_ + kLengthBytes;
  layout_->back().fields.push_back(
      {std::string(name), std::string(kind), bytes_.size() - bytes - contents, bytes, unit, check});
  fieldBytes_ += bytes;
}

void StateWriter::end() {
  const auto length = static_cast<uint32_t>(bytes_.size() - sectionLength_ - kLengthBytes);
  // Low byte first: a length of 258 is stored as 2, 1, 0, 0.
  for (unsigned i = 0; i < kLengthBytes; ++i)
    bytes_[sectionLength_ + i] = static_cast<uint8_t>(length >> (8 * i));
  open_ = false;
  if (layout_ && fieldBytes_ != length)
    throw std::logic_error("the state's " + layout_->back().name +
                           " section writes bytes that are no field's");
}

void StateReader::need(size_t n) const {
  const size_t limit = section_.empty() ? bytes_.size() : sectionEnd_;
  // at_ never passes the limit, so this subtraction cannot wrap, while at_ + n could for a huge n.
  if (n > limit - at_) {
    throw StateError(section_.empty() ? std::string("the state ends early")
                                      : "the state's " + section_ + " section ends early");
  }
}

uint64_t StateReader::get(unsigned size) {
  need(size);
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v |= uint64_t{bytes_[at_ + i]} << (8 * i);
  at_ += size;
  return v;
}

bool StateReader::boolean() {
  const uint8_t v = u8();
  if (v > 1) throw StateError("the state's " + section_ + " section holds a flag that is neither 0 nor 1");
  return v == 1;
}

std::span<const uint8_t> StateReader::bytes(size_t n) {
  need(n);
  // A view into the reader's input, with nothing copied: it lasts as long as that buffer.
  const auto out = bytes_.subspan(at_, n);
  at_ += n;
  return out;
}

void StateReader::bytes(std::span<uint8_t> out) {
  const auto in = bytes(out.size());
  std::copy(in.begin(), in.end(), out.begin());
}

void StateReader::begin(std::string_view name) {
  if (!section_.empty()) throw std::logic_error("state sections do not nest");
  const size_t length = u8();
  const auto found = bytes(length);
  const std::string got(found.begin(), found.end());
  if (got != name) {
    throw StateError("the state has section " + (got.empty() ? std::string("(none)") : got) + " where " +
                     std::string(name) + " belongs");
  }
  const size_t size = u32();
  // Checked here so that sectionEnd_ cannot lie beyond the buffer, as need() compares with nothing
  // else while a section is open.
  if (size > bytes_.size() - at_) throw StateError("the state's " + got + " section ends early");
  section_ = got;
  sectionEnd_ = at_ + size;
}

void StateReader::require(bool ok, std::string_view what) const {
  if (!ok) throw StateError("the state's " + section_ + " section holds " + std::string(what));
}

void StateReader::end() {
  if (at_ != sectionEnd_)
    throw StateError("the state's " + section_ + " section is longer than this block's state");
  section_.clear();
}

}  // namespace dorbo::sim

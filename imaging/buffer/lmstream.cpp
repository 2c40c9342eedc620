#include "imaging/buffer/lmstream.h"

#include <algorithm>
#include <cstring>

int64_t TLMStream::Read(void* buf, int64_t count) {
  int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, Size() - fPosition));
  if (n <= 0 || !ReadAt(buf, n, fPosition)) return 0;
  fPosition += n;
  return n;
}

int64_t TLMStream::Write(const void* buf, int64_t count) {
  if (count <= 0) return 0;
  if (fPosition + count > Size() && !SetSize(fPosition + count)) return 0;
  if (!WriteAt(buf, count, fPosition)) return 0;
  fPosition += count;
  return count;
}

int64_t TLMStream::Seek(int64_t offset, TLMSeekOrigin origin) {
  int64_t base = origin == lmsoBeginning ? 0 : origin == lmsoCurrent ? fPosition : Size();
  fPosition = std::max<int64_t>(0, base + offset);
  return fPosition;
}

bool TLMStream::WriteRowsAt(const uint8_t* const* rows, int count, int64_t rowLen, int64_t pos) {
  for (int i = 0; i < count; ++i)
    if (!WriteAt(rows[i], rowLen, pos + int64_t(i) * rowLen)) return false;
  return true;
}

bool TLMStream::ReadRowsAt(uint8_t* const* rows, int count, int64_t rowLen, int64_t pos) {
  for (int i = 0; i < count; ++i)
    if (!ReadAt(rows[i], rowLen, pos + int64_t(i) * rowLen)) return false;
  return true;
}

bool TLMMemoryStream::ReadAt(void* buf, int64_t count, int64_t pos) {
  if (count < 0 || pos < 0 || pos > Size() || count > Size() - pos) return false;
  if (count) std::memcpy(buf, fData.data() + pos, static_cast<size_t>(count));
  return true;
}

bool TLMMemoryStream::WriteAt(const void* buf, int64_t count, int64_t pos) {
  if (count < 0 || pos < 0 || pos > Size() || count > Size() - pos) return false;
  if (count) std::memcpy(fData.data() + pos, buf, static_cast<size_t>(count));
  return true;
}

bool TLMMemoryStream::SetSize(int64_t size) {
  if (size < 0) return false;
  try {
    fData.resize(static_cast<size_t>(size));
  } catch (...) {
    return false;
  }
  return true;
}

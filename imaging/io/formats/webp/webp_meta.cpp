// WebP metadata: the ICCP, EXIF and XMP chunks of the extended format, read
// through the demuxer and written by wrapping the encoded picture in a VP8X
// container through the muxer.
#include <webp/demux.h>
#include <webp/mux.h>

#include <string>

#include "imaging/io/formats/webp/webp_private.h"
#include "imaging/io/metadata.h"

void LMWebPReadMetadata(const uint8_t* data, size_t size, TIOParams& params) {
  const WebPData whole{data, size};
  // The demuxer refers to data without copying it, so the buffer must stay in place until
  // WebPDemuxDelete. If the container can't be parsed, params is left as it was.
  WebPDemuxer* demux = WebPDemux(&whole);
  if (!demux) return;
  const uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
  WebPChunkIterator it;
  // Chunk number 1 is the first of its kind. The iterator is released only when the lookup
  // succeeded.
  if ((flags & ICCP_FLAG) && WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
    params.InputICCProfile.LoadFromBuffer(it.chunk.bytes, int64_t(it.chunk.size));
    WebPDemuxReleaseChunkIterator(&it);
  }
  if ((flags & EXIF_FLAG) && WebPDemuxGetChunk(demux, "EXIF", 1, &it)) {
    LMSetExifFromBlock(params, it.chunk.bytes, it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  // Chunk names are four characters long, so the space after XMP is part of the name.
  if ((flags & XMP_FLAG) && WebPDemuxGetChunk(demux, "XMP ", 1, &it)) {
    params.XMP_Info.assign(reinterpret_cast<const char*>(it.chunk.bytes), it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  WebPDemuxDelete(demux);
}

bool LMWebPAddMetadata(const uint8_t* data, size_t size, const TIOParams& params,
                       TLMBitmap& picture, std::vector<uint8_t>& out) {
  const std::vector<uint8_t>* icc = LMProfileForWrite(params);
  const std::vector<uint8_t> exif = LMExifForWrite(params, picture);
  const std::string xmp = LMXmpForWrite(params, picture);
  // With nothing to attach, the encoder's output is passed on unchanged and no container is built.
  if (!icc && exif.empty() && xmp.empty()) {
    out.assign(data, data + size);
    return true;
  }
  const WebPData image{data, size};
  // The 0 here and in WebPMuxSetChunk means the muxer borrows the bytes, so data, icc, exif and
  // xmp must all outlive the assembly.
  WebPMux* mux = WebPMuxCreate(&image, 0);
  if (!mux) return false;
  bool ok = true;
  // Once one chunk fails, ok stays false and the later calls do nothing.
  auto add = [&](const char* fourcc, const uint8_t* bytes, size_t n) {
    const WebPData chunk{bytes, n};
    ok = ok && WebPMuxSetChunk(mux, fourcc, &chunk, 0) == WEBP_MUX_OK;
  };
  if (icc) add("ICCP", icc->data(), icc->size());
  if (!exif.empty()) add("EXIF", exif.data(), exif.size());
  if (!xmp.empty()) add("XMP ", reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size());
  WebPData assembled;
  WebPDataInit(&assembled);
  ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  // The assembled bytes belong to libwebp, so they are copied out before WebPDataClear frees them.
  // On failure out is not touched.
  if (ok) out.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return ok;
}

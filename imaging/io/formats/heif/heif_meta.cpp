// HEIF/AVIF metadata: the colour profile ("prof"/"rICC"), the EXIF item
// (after its four-byte offset to the TIFF header) and the XMP item
// (application/rdf+xml), read from the primary image and added to it on
// writing.
#include <libheif/heif.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/io/formats/heif/heif_private.h"
#include "imaging/io/metadata.h"

namespace {
// Larger items are not metadata this layer wants.
constexpr size_t kMaxItem = size_t(16) << 20;
}  // namespace

void LMHeifReadMetadata(const heif_image_handle* handle, TIOParams& params) {
  // The type names only the first colour box; an ICC profile may follow an
  // nclx one, so the raw profile is asked for in any case.
  {
    const size_t n = heif_image_handle_get_raw_color_profile_size(handle);
    std::vector<uint8_t> icc(n <= kMaxItem ? n : 0);
    if (!icc.empty() &&
        heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
      params.InputICCProfile.LoadFromBuffer(icc.data(), int64_t(icc.size()));
  }
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  if (count <= 0 || count > 1000) return;
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  const int got =
      heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
  bool exifDone = false;
  for (int i = 0; i < got && i < count; ++i) {
    const char* kind = heif_image_handle_get_metadata_type(handle, ids[i]);
    const char* content = heif_image_handle_get_metadata_content_type(handle, ids[i]);
    const std::string k = kind ? kind : "", c = content ? content : "";
    const bool exif = k == "Exif", xmp = k == "mime" && c == "application/rdf+xml";
    if (!(exif && !exifDone) && !(xmp && params.XMP_Info.empty())) continue;
    const size_t n = heif_image_handle_get_metadata_size(handle, ids[i]);
    if (n == 0 || n > kMaxItem) continue;
    std::vector<uint8_t> data(n);
    if (heif_image_handle_get_metadata(handle, ids[i], data.data()).code != heif_error_Ok) continue;
    if (exif) {
      if (n < 4) continue;
      const uint32_t skip = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 |
                            uint32_t(data[2]) << 8 | uint32_t(data[3]);
      if (skip > n - 4) continue;
      LMSetExifFromBlock(params, data.data() + 4 + skip, n - 4 - skip);
      exifDone = !params.EXIF_Raw.empty();
    } else {
      params.XMP_Info.assign(reinterpret_cast<const char*>(data.data()), data.size());
    }
  }
}

void LMHeifSetProfile(heif_image* image, const TIOParams& params) {
  if (const std::vector<uint8_t>* icc = LMProfileForWrite(params))
    heif_image_set_raw_color_profile(image, "prof", icc->data(), icc->size());
}

bool LMHeifAddMetadata(heif_context* ctx, const heif_image_handle* handle, const TIOParams& params,
                       TLMBitmap& picture) {
  const std::vector<uint8_t> exif = LMExifForWrite(params, picture);
  if (!exif.empty() &&
      (exif.size() > 0x7FFFFFFF ||
       heif_context_add_exif_metadata(ctx, handle, exif.data(), int(exif.size())).code !=
           heif_error_Ok))
    return false;
  const std::string xmp = LMXmpForWrite(params, picture);
  return xmp.empty() ||
         (xmp.size() <= 0x7FFFFFFF &&
          heif_context_add_XMP_metadata(ctx, handle, xmp.data(), int(xmp.size())).code ==
              heif_error_Ok);
}

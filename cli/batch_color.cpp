/*
 * Tries the cases from cheapest to dearest: no profile, already sRGB, converted by the reader, and
 * only then a real conversion. Each success past the first ends in the same closure, which puts
 * the sRGB profile in both the picture and the params. Each refusal returns its reason before that
 * closure runs.
 */
#include "batch_color.h"

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lmcolormanage.h"

std::string BatchToSRGB(TLMBitmap& picture, TIOParams& params) {
  TIOICCProfile& file = params.InputICCProfile;
  // A copy, since label overwrites both places these bytes can come from.
  const std::vector<uint8_t> source =
      picture.ColorProfile().IsValid() ? picture.ColorProfile().RawData : file.Raw;
  if (source.empty()) return "";
  const std::vector<uint8_t>& srgb = LMSRGBProfileBytes();
  const auto label = [&] {
    file.LoadFromBuffer(srgb.data(), static_cast<int64_t>(srgb.size()));
    picture.ColorProfile().RawData = srgb;
    return std::string();
  };
  if (source == srgb) return label();
  const bool colorPicture = picture.PixelFormat() == lm24RGB || picture.PixelFormat() == lm32RGB ||
                            picture.PixelFormat() == lm48RGB;
  // The reader converted through the profile already (to sRGB).
  if (file.Applied && colorPicture) return label();
  const uint32_t space = LMProfileColorSpace(source);
  if (space == 0) return "the embedded profile cannot be read; colours left as they are";
  // A CMYK file comes in as RGB, converted to sRGB by the reader.
  if (space == kLMProfileCMYK && colorPicture) return label();
  if (space != kLMProfileRGB || !colorPicture)
    return "an embedded profile of this kind is kept with its picture; colours left as they are";
  if (!LMConvertPictureColors(picture, source, {}))
    return "the embedded profile cannot be used; colours left as they are";
  return label();
}

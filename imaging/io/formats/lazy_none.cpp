// The lazily loaded codecs' object library when no such codec is built
// (imaging/io/CMakeLists.txt): it must hold one source.
namespace {
[[maybe_unused]] constexpr int kNoLazyCodec = 0;
}  // namespace

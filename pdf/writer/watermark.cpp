#include "pdf/writer/watermark.hpp"

namespace tess::pdf::writer {

Result<PreparedDocument> AddMetadataAndWatermark(const Context& ctx, std::shared_ptr<const std::string> document,
                                                 std::shared_ptr<const std::string> templ,
                                                 const std::vector<reader::Replacement>& replacements,
                                                 std::string_view link, bool addQR, std::string_view keyHex,
                                                 PrepareEnv env) {
  (void)ctx, (void)document, (void)templ, (void)replacements, (void)link, (void)addQR, (void)keyHex, (void)env;
  return fail("watermark frames are not available");
}

Result<PreparedDocument> AddMetadataAndWatermark(const Context& ctx, std::istream& document, std::istream& templ,
                                                 const std::vector<reader::Replacement>& replacements,
                                                 std::string_view link, bool addQR, std::string_view keyHex,
                                                 PrepareEnv env) {
  auto d = reader::ReadAll(document);
  if (!d) return fail(d.error());
  auto t = reader::ReadAll(templ);
  if (!t) return fail(t.error());
  return AddMetadataAndWatermark(ctx, std::make_shared<const std::string>(std::move(*d)),
                                 std::make_shared<const std::string>(std::move(*t)), replacements, link, addQR, keyHex,
                                 env);
}

}  // namespace tess::pdf::writer

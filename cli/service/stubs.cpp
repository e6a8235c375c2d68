// Operations whose bodies are still being written answer "not_implemented".
#include "cli/service/service.hpp"

namespace tess::cli::service {

// The file reference and the parameters are unnamed and so not touched: the call fails before any
// document is read.
Result<PrepareResult> Service::Prepare(const Context& ctx, const FileReference&, const PrepareParams&) const {
  return fail(NotImplemented(ctx));
}
Result<DocumentPtr> Service::Register(const Context& ctx, const FileReference&, const RegisterParams&) const {
  return fail(NotImplemented(ctx));
}
// No key is generated; the Result holds just the error, so callers must test it before using the
// value.
Result<EncryptionKeys> Service::GenerateEncryptionKeys(const Context& ctx, std::string_view) const {
  return fail(NotImplemented(ctx));
}
Result<EncryptionKeys> Service::GenerateEncryptionKeysWithCustomPassword(const Context& ctx, std::string_view) const {
  return fail(NotImplemented(ctx));
}
Result<void> Service::ExportClaims(const Context& ctx, const std::string&) const { return fail(NotImplemented(ctx)); }
// All six arguments have the same type, so the compiler does not notice two of them swapped; a
// body written here must keep the order of the declaration.
Result<CreatedIdentity> Service::CreateIdentity(const Context& ctx, const std::string&, const std::string&,
                                                const std::string&, const std::string&, const std::string&,
                                                const std::string&) const {
  return fail(NotImplemented(ctx));
}
Result<IdentityStatus> Service::GetIdentityStatus(const Context& ctx, const std::string&) const {
  return fail(NotImplemented(ctx));
}
// Fails without contacting anything, so the document's registration stays as it was.
Result<void> Service::Revoke(const Context& ctx, const FileReference&, const std::string&) const {
  return fail(NotImplemented(ctx));
}
Result<void> Service::Delete(const Context& ctx, const FileReference&) const { return fail(NotImplemented(ctx)); }

}  // namespace tess::cli::service

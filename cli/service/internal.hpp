#pragma once
// Helpers shared by the service's operation files (not for callers outside cli/service).

#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "cli/service/service.hpp"

namespace tess::cli::service {

// The placeholder that lists the characters a template's font must hold; it prints as nothing.
inline constexpr std::string_view kCharsetPlaceholder =
    "{{1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "àáâãäåæçèéêëìíîïñòóôõöøùúûüýÿÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÑÒÓÔÕÖØÙÚÛÜÝ$@& :;.,+-_/\\()[]{}'´`\"©®™}}";

// The whole stream from its start; the stream is rewound afterwards.
Result<std::string> readAll(std::istream& in);

// "unable_to_process_input_file" / "Missing file content".
Err missingFileContent(const Context& ctx);

bool isPadesSign(const Context& ctx, std::string_view scope, const api::User& user);
std::map<std::string, std::string> watermarkReplacements(const api::User& user);
Result<json::Json> getTemplateURLsForScope(const json::Json& feature, std::string_view scope);
// The template URL for the scope and language, "" for none.
Result<std::string> getWatermarkPath(bool digitalArchive, const language::Tag& lang, std::string_view scope,
                                     const api::User& user);
// The template bytes, none without a template.
Result<std::optional<std::string>> getWatermark(const Context& ctx, const archive::download::Client& httpClient,
                                                const language::Tag& lang, std::string_view scope,
                                                bool digitalArchive, const api::User& user);

// The link with the key (hex) as padded URL-safe base64 fragment; no fragment for an empty key.
Result<std::string> linkWithKey(std::string_view link, std::string_view keyHex);

}  // namespace tess::cli::service

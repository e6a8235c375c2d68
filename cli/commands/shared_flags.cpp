/*
 * Registers groups of flags on a command and binds them to the process-wide option variables. The
 * position flags write Opts().position, while the preparation and password flags both write
 * Opts().prepare. Registering stores the defaults, so these calls belong to building the tree,
 * before the command line is parsed. The position and preparation groups have no flag name or
 * short letter in common, so one command can take both.
 */
#include "cli/commands/shared_flags.hpp"

#include "cli/commands/options.hpp"

namespace tess::cli::commands {

// A position of 0 is also the default, so the variables alone cannot tell `--position-x 0` from a
// flag that was not given. A run step that needs the difference has to ask the command's flags.
void AddSignaturePositionFlags(shell::Command& cmd) {
  auto& o = Opts().position;
  auto& f = cmd.Flags();
  f.Int("page", "", &o.page, 0,
        "Defines on what page to place the signature. Only relevant if additional-page is set to false.");
  f.Float("position-x", "x", &o.positionX, 0,
          "Defines on the x-position of the lower left corner of the signature. Only relevant if additional-page is "
          "set to false.");
  f.Float("position-y", "y", &o.positionY, 0,
          "Defines on the y-position of the lower left corner of the signature. Only relevant if additional-page is "
          "set to false.");
  f.Float("height", "", &o.height, 0,
          "Defines on the height of the signature. Only relevant if additional-page is set to false.");
  f.Int("rotate", "", &o.rotate, 0,
        "Defines on the rotation of the signature. Only relevant if additional-page is set to false.");
  f.String("placeholder-id", "", &o.placeholderId, "",
           "ID of the signature placeholder field to use. If specified, position flags are ignored.");
  f.String("positioning", "", &o.positioning, "",
           "Defines way of positioning signature. It can be either absolute or relative");
  // Each value is one JSON object, which holds commas itself: repeat the flag, never split.
  f.StringArray(
      "signature-positions", "", &o.signaturePositions, {},
      "Defines multiple signature positions as JSON strings. legalWeight only supports SES. Example: "
      "--signature-positions "
      "'{\"pageNo\":1,\"llx\":100,\"lly\":100,\"height\":50,\"rotate\":0,\"positioning\":\"relative\",\"legalWeight\":"
      "\"SES\"}' --signature-positions "
      "'{\"pageNo\":2,\"llx\":200,\"lly\":200,\"height\":50,\"rotate\":90,\"positioning\":\"\",\"legalWeight\":\"SES\"}'");
}

// Ends by adding the password flags too, so a command calls either this or AddPasswordFlags;
// calling both would register `encryption-key` and `password-algorithm` twice.
void AddPrepareFlags(shell::Command& cmd) {
  auto& o = Opts().prepare;
  auto& f = cmd.Flags();
  f.Bool("digital-twin", "", &o.digitalTwin, false, "Adds a Digital Twin footer, encrypt the document and store it.");
  f.Bool("upload", "", &o.upload, false, "Store document in digital archive.");
  f.Bool("form", "", &o.form, false, "Document in a form to be filled.");
  f.Float("qr-height", "", &o.qrHeight, 0,
          "Height of the Digital Twin QR code. Required when --additional-page=false and --digital-twin=true.");
  f.Float("qr-llx", "", &o.qrLlx, 0,
          "Bottom-left x-coordinate of the Digital Twin QR code. Required when --additional-page=false and "
          "--digital-twin=true.");
  f.Float("qr-lly", "", &o.qrLly, 0,
          "Bottom-left y-coordinate of the Digital Twin QR code. Required when --additional-page=false and "
          "--digital-twin=true.");
  f.Uint("qr-page", "", &o.qrPage, 0,
         "Page number to place the Digital Twin QR code. Required when --additional-page=false and "
         "--digital-twin=true.");
  f.Bool("pdf-a", "", &o.pdfA, false, "Make output document PDF-A compatible.").SetHidden();
  f.Bool("no-gs", "", &o.noGs, false, "Don't use ghostscript to covert doc to PDF-A.").SetHidden();
  // The one switch here that is on by default. Its default matches the member's initializer in
  // PrepareOptions, so a command without this flag also reads true.
  f.Bool("additional-page", "", &o.additionalPage, true,
         "Adds an additional page with the signatures of the signers and the Digital Twin QR code.\n"
         "If --additional-page=false, --page, --position-x, --position-y, and --height need to be submitted;\n"
         "if, in addition, --digital-twin=true, --qr-llx, --qr-lly, --qr-height, and --qr-page are required.");
  f.String("language", "l", &o.language, "", "Overrides the default language.");
  f.Bool("placeholder", "", &o.placeholder, false,
         "Enable placeholder mode to store placeholder positions and remove placeholder text from PDF.");
  AddPasswordFlags(cmd);
}

// `password-algorithm` is bound to the preparation options here. The flag of the same name on
// `generate-keys` has its own variable in the local options, so a change to one default does not
// reach the other.
void AddPasswordFlags(shell::Command& cmd) {
  auto& o = Opts().prepare;
  auto& f = cmd.Flags();
  f.String("encryption-key", "", &o.encryptionKey, "",
           "Encryption key in hexadecimal format. Generate one with `generate-keys`. If none is given, a new one is "
           "generated for you.");
  f.String("password-algorithm", "", &o.passwordAlgorithm, "",
           "Password encryption algorithm. Either empty (with no password) or xor-b58");
}

}  // namespace tess::cli::commands

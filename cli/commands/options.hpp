#pragma once
// The commands' option variables. Each flag writes into one process-wide variable; a flag name
// that several commands of one group register writes the same variable, and a flag's default is
// stored in its variable when the flag is registered at start-up (so a command that reads the
// variable of a flag it does not register sees the last registered default). Only one command
// runs per process, so after parsing the variables hold that command's values.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tess::cli::commands {

// The top-level document commands (register, certify, sign, retract, seal, revoke, prepare,
// download, eprescription create, covid-cert share `output`; eprescription create and
// covid-cert share `integrator-key`).
struct DocumentOptions {
  std::string hash;
  std::string note;
  std::string legalWeight;
  std::string jurisdiction;
  bool retrospective = false;
  std::string signatureCard;
  std::string reason;
  bool noPrepare = false;
  std::string nameOverwrite;
  std::string filename;
  std::string output;
  std::string scope;
  std::string outputDir;        // prepare
  std::string password;         // download
  std::string integratorKey;    // eprescription create, covid-cert
};

// The preparation flags (AddPrepareFlags, AddPasswordFlags).
struct PrepareOptions {
  bool digitalTwin = false;
  bool upload = false;
  bool form = false;
  double qrHeight = 0;
  double qrLlx = 0;
  double qrLly = 0;
  std::uint64_t qrPage = 0;
  bool pdfA = false;
  bool noGs = false;
  bool additionalPage = true;
  std::string language;
  bool placeholder = false;
  std::string encryptionKey;
  std::string passwordAlgorithm;
};

// The signature-position flags (AddSignaturePositionFlags).
struct SignaturePositionOptions {
  std::int64_t page = 0;
  double positionX = 0;
  double positionY = 0;
  double height = 0;
  std::int64_t rotate = 0;
  std::string placeholderId;
  std::string positioning;
  std::vector<std::string> signaturePositions;
};

// hash, info, has-pades-signatures, generate-keys, export.
struct LocalDocumentOptions {
  std::string passwordAlgorithm;  // generate-keys
  std::string exportOutput = "claims.zip";
};

// The `request` group (request, create, cancel, cancel-all, download-evidence, edit, add-file, list, remind).
struct RequestOptions {
  std::string name;
  std::string email;
  std::string legalWeight;
  std::string webhookURL;
  bool noPrepare = false;
  std::string password;  // persistent flag of `request`
  bool sendEmail = false;
  // request create
  std::string firstName;
  std::string middleNames;
  std::string lastName;
  std::string mobilePhone;
  std::string citizenship;
  std::string birthday;
  std::string gender;
  std::string domicile;
  std::string jurisdiction;
  std::string signatureCard;
  std::string reason;
  bool forceAccount = false;
  bool withPassword = false;
  std::string customPassword;
  std::string message;  // also remind
  std::int64_t signOrder = 0;
  std::string transactionID;
  bool autoSign = false;
  bool selectiveSign = false;
  std::string role;
  std::string forceIdentification;
  std::vector<std::string> attachments;
  std::string signingProcessID;
  // management commands
  std::string note;  // cancel, cancel-all
  std::string requestURL;
  bool all = false;
  std::string output;  // download-evidence
  std::string newEmail;
  std::string newName;
  bool addFileNoPrepare = false;
  // The file name taken from the first argument (only `request` reads it).
  std::string filename;
};

struct IdentityOptions {
  std::string firstName;
  std::string lastName;
  std::string mobilePhone;
  std::string email;
  std::string documentType;
  std::string jurisdiction;
};

struct QesOptions {
  std::string mobileNumber;
};

struct EPrescriptionOptions {
  bool epdg = false;
  bool oauth = false;
  std::string outputFormat = "qrcode";
  std::int64_t size = 0;
  std::vector<std::string> medicine;
  std::string substitute;
  bool force = false;
  std::string reason;  // lock, unlock
};

struct CovidOptions {
  std::string outputFormat = "pdf";
  std::int64_t size = 0;
};

struct SigningProcessOptions {
  std::string name;
  bool isIndividual = false;
  std::int64_t page = 0;
  std::int64_t size = 0;
  std::string sort;
  std::string order;
};

struct ServerOptions {
  std::string integratorKey;
  std::string port = "8082";
};

struct Options {
  DocumentOptions document;
  PrepareOptions prepare;
  SignaturePositionOptions position;
  LocalDocumentOptions local;
  RequestOptions request;
  IdentityOptions identity;
  QesOptions qes;
  EPrescriptionOptions eprescription;
  CovidOptions covid;
  SigningProcessOptions signingProcess;
  ServerOptions server;
};

// The process-wide option variables.
Options& Opts();

}  // namespace tess::cli::commands

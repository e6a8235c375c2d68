#pragma once
// Bounds on the work done for one document, so hostile files cannot make reading unbounded.

#include <cstddef>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

namespace tess::pdf::reader {

inline constexpr size_t kMaxContentBytes = 64u << 20;   // decoded content of one page or form
inline constexpr size_t kMaxAuxStreamBytes = 8u << 20;  // CMaps and other small streams
inline constexpr int kMaxFormDepth = 8;                 // nested form XObjects
inline constexpr size_t kMaxGlyphsPerPage = 4u << 20;
inline constexpr size_t kMaxOperationsPerPage = 4u << 20;  // forms included, each time drawn
inline constexpr size_t kMaxFormDrawsPerPage = 20000;

inline constexpr size_t kMaxPredictorRowBytes = 1u << 20;

// False when the stream's decode parameters would make the decoder allocate without bound
// (a predictor row of hostile size).
bool DecodeParmsAreSane(QPDFObjectHandle stream);

// Decodes a stream's data into out, stopping at max bytes. False when the stream cannot be
// decoded or is larger than max (out is then incomplete).
bool ReadStreamBounded(QPDFObjectHandle stream, std::string& out, size_t max);

}  // namespace tess::pdf::reader

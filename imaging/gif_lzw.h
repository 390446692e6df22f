#pragma once
// The LZW codec of GIF image data: variable code sizes up to 12 bits, clear and end codes,
// data sub-blocks of at most 255 bytes.
#include <cstdint>
#include <functional>

#include "toolkit/classes.h"

namespace imaging {

enum TProgressStage { psStarting, psRunning, psEnding };
// Told of the progress of a decode or an encode (percent 0..100).
using GifProgress = std::function<void(TProgressStage stage, int percent)>;

// Broken or undecodable frame data is kept and flagged rather than refused.
constexpr bool TolerateBrokenGif = true;

// The row after row in the four-pass interlaced order (passes 0..3); past height at the end.
int NextInterlacedRow(int row, int height, int& pass);

// Decodes the encoded data (minimum code size byte, sub-blocks) from its position into a
// bottom-up bitmap of bitsPerPixel (1, 4 or 8) with rows padded to 4 bytes. Literals are
// masked to tableBits. Returns true when the data proved broken (truncated, bad code size,
// runaway code strings). pixels must hold height rows.
bool DecodeLzw(toolkit::TStream& encoded, int tableBits, int width, int height, int bitsPerPixel, bool interlaced,
               std::uint8_t* pixels, const GifProgress& progress = nullptr);

// The same from the encoded data held in memory (size bytes from the minimum code size byte)
// into one byte per pixel, rows of width bytes with the top row first, interlaced rows put in
// their place. pixels must hold width × height bytes; what the data does not reach is left.
bool DecodeLzwIndices(const std::uint8_t* data, std::int64_t size, int literalBits, int width, int height,
                      bool interlaced, std::uint8_t* pixels, const GifProgress& progress = nullptr);

// Encodes a bottom-up bitmap of bitCount (1, 4 or 8) bits per pixel, rows padded to 4 bytes:
// the minimum code size byte, the sub-blocks and the zero terminator.
void EncodeLzw(toolkit::TStream& out, int width, int height, int bitCount, bool interlaced, const std::uint8_t* pixels,
               const GifProgress& progress = nullptr);

// The same from one byte per pixel (masked to bitCount bits), rows stride bytes apart with the
// top row first.
void EncodeLzwIndices(toolkit::TStream& out, int width, int height, int bitCount, bool interlaced,
                      const std::uint8_t* rows, std::int64_t stride, const GifProgress& progress = nullptr);

}  // namespace imaging

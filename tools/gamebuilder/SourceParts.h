// What the declaration readers of the source language share across their
// files: literal readers and image files, and the declarations that live in
// files of their own.
#pragma once

#include "gamebuilder/Source.h"
#include "gamebuilder/Text.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gamebuilder
{

// u32 fields also accept negative values written as their two's complement.
uint32_t U32Token(const Line& line, const Token& t, const char* what);
bool ParseFlag(const Line& line, const Token& t, const char* what);
float ParseFloat(const Line& line, const Token& t, const char* what);
bool IsNumber(const Token& t);
// The bytes of an image file; a relative name is read from the reader's
// base directory.
std::vector<uint8_t> ReadImageFile(const SourceReader& r, const Line& line, const std::string& name);

// sprite ... end (Source_Sprites.cpp).
std::unique_ptr<BlockReader> SpriteDecl(SourceReader& r, const Line& line);
// A mask's rows: the line's strings after its keyword, each of '#' (solid)
// and '.' (Source_Sprites.cpp).
std::vector<std::string> MaskRows(const Line& line);
// A vector_* line into the vector data; false when the line is none
// (Source_Vector.cpp).
bool VectorLine(SourceReader& r, const Line& line, VectorDef& vector);
// vector_file "name.zrs" ... end.
std::unique_ptr<BlockReader> VectorFileDecl(SourceReader& r, const Line& line);
// sequence ... end and animcurve ... end (Source_Sequences.cpp).
std::unique_ptr<BlockReader> SequenceDecl(SourceReader& r, const Line& line);
std::unique_ptr<BlockReader> AnimCurveDecl(SourceReader& r, const Line& line);

} // namespace gamebuilder

// The .txs source language: a readable, line-based description of a game
// data file (header fields, strings, variables, code blocks in assembly,
// scripts, code lists, raw chunks and deliberate damage). See README.md.
#pragma once

#include "gamebuilder/GameFile.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gamebuilder
{

class SourceReader;

// A multi-line declaration ("code ... end"): gets every line up to its `end`.
class BlockReader
{
public:
    virtual ~BlockReader() = default;
    virtual void Line(SourceReader& reader, const gamebuilder::Line& line) = 0;
    virtual void End(SourceReader& reader, const gamebuilder::Line& line) {}
};

// One top-level keyword. A handler either fills the game directly or returns
// a BlockReader for the lines that follow.
struct Declaration
{
    std::string_view keyword;
    std::string_view usage;
    std::unique_ptr<BlockReader> (*handle)(SourceReader& reader, const Line& line);
};

class SourceReader
{
public:
    GameFile game;
    // Where data files (images, sounds) named by relative paths are read
    // from ("" for the working directory).
    std::string baseDirectory;

    void Feed(const Line& line);
    // Reports a block left open at the end of the text.
    void Finish();

    // The keyword table; new top-level declarations go here.
    static const std::vector<Declaration>& Declarations();

private:
    std::unique_ptr<BlockReader> m_block;
    int m_blockLine = 0;
    std::string m_blockKeyword;
};

// Reads a whole source text; data files (images, sounds) with relative
// names are read from baseDirectory. Throws Error with the line number.
GameFile ParseSource(std::string_view text, std::string_view baseDirectory = {});
// ParseSource, then Build.
std::vector<uint8_t> BuildFromSource(std::string_view text, std::string_view baseDirectory = {});

} // namespace gamebuilder

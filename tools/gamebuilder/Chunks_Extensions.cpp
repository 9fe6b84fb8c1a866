// EXTN: the extension packages, their library files and functions.
#include "gamebuilder/Build.h"

namespace gamebuilder
{

// Layout: package count, package offsets (0 for an empty slot); package
// {name, kept string, kept string, file count, file offsets (0 for an empty
// file)}; file {file name, finalisation name, initialisation name, kind,
// function count, function offsets}; function {name, id, call kind, return
// type, external name, argument count, argument types}.
void WriteExtn(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    const std::vector<size_t> packages = WriteRecordTable(c, g.extensions);
    for (size_t i = 0; i < g.extensions.size(); ++i)
    {
        const ExtensionPackageDef& p = g.extensions[i];
        if (p.empty)
            continue;
        c.ResolveHere(packages[i]);
        ctx.StringRef(c, p.name);
        ctx.StringRef(c, p.kept1);
        ctx.StringRef(c, p.kept2);
        const std::vector<size_t> files = WriteRecordTable(c, p.files);
        for (size_t j = 0; j < p.files.size(); ++j)
        {
            const ExtensionFileDef& f = p.files[j];
            if (f.empty)
                continue;
            c.ResolveHere(files[j]);
            ctx.StringRef(c, f.fileName);
            ctx.StringRef(c, f.finalName); // finalisation before initialisation
            ctx.StringRef(c, f.initName);
            c.I32(f.kind);
            c.U32(static_cast<uint32_t>(f.functions.size()));
            std::vector<size_t> functions;
            for (size_t k = 0; k < f.functions.size(); ++k)
                functions.push_back(c.ForwardRef());
            for (size_t k = 0; k < f.functions.size(); ++k)
            {
                const ExtensionFunctionDef& fn = f.functions[k];
                c.ResolveHere(functions[k]);
                ctx.StringRef(c, fn.name);
                c.I32(fn.id);
                c.I32(fn.kind);
                c.I32(fn.returnType);
                ctx.StringRef(c, fn.externalName);
                c.U32(static_cast<uint32_t>(fn.argTypes.size()));
                for (int32_t t : fn.argTypes)
                    c.I32(t);
            }
        }
    }
}

} // namespace gamebuilder

#include "Files/Graphics_API/JPEG_Main.h"

#include "Files/Graphics_API/Image_Main.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <csetjmp>
#include <new>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

// libjpeg's fatal errors must not return to the library. The error exit
// long-jumps back to the setjmp in DecodeJPEG, across libjpeg's C frames
// only: DecodeJPEG holds no C++ object with a destructor, and what changes
// after the setjmp lives in records in memory. The caller then sees a
// failure; nothing is thrown through the library.

namespace
{

struct ErrorManager
{
    jpeg_error_mgr base;
    jmp_buf jump;
    // Set once every scanline was read: data ending after that (a missing
    // end marker) costs no pixel.
    bool pixelsComplete;
};

[[noreturn]] void OnErrorExit(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    g_pMainLog->Output("JPEG_DecodeRGBA :: %s\n", message);
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings are counted, not printed; data that ends before the image does
// is an error, since the library would make up the missing pixels: the file
// ends ("Premature end of JPEG file"), or a scan's data stops at a marker
// while its blocks still need bits ("premature end of data segment").
void OnMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    const int code = errors->base.msg_code;
    if ((code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) && !errors->pixelsComplete)
        OnErrorExit(cinfo);
    errors->base.num_warnings++;
}

// The blocks the first scan codes: a scan of one component covers that
// component's blocks, an interleaved scan whole MCUs of its components.
int64_t FirstScanBlocks(const jpeg_decompress_struct& cinfo)
{
    int maxH = 1, maxV = 1;
    for (int c = 0; c < cinfo.num_components; ++c)
    {
        maxH = std::max(maxH, cinfo.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, cinfo.comp_info[c].v_samp_factor);
    }
    auto up = [](int64_t n, int64_t d) { return (n + d - 1) / d; };
    const int64_t width = cinfo.image_width, height = cinfo.image_height;
    if (cinfo.comps_in_scan == 1)
    {
        const jpeg_component_info* c = cinfo.cur_comp_info[0];
        return up(width * c->h_samp_factor, int64_t(maxH) * DCTSIZE) *
               up(height * c->v_samp_factor, int64_t(maxV) * DCTSIZE);
    }
    int64_t perMCU = 0;
    for (int i = 0; i < cinfo.comps_in_scan; ++i)
        perMCU += int64_t(cinfo.cur_comp_info[i]->h_samp_factor) * cinfo.cur_comp_info[i]->v_samp_factor;
    return up(width, int64_t(maxH) * DCTSIZE) * up(height, int64_t(maxV) * DCTSIZE) * perMCU;
}

// Refuses (through the error exit) a header whose first scan could not be
// coded in the data left after it, before the image is made. A Huffman code
// is at least 1 bit long: a sequential scan codes, for every block, a DC
// difference and at least one AC symbol (the end of block, or a coefficient
// ending at the last position), so at most 4 blocks a byte; a progressive
// DC scan a code or a bit per block, at most 8 blocks a byte. A progressive
// image must begin with a DC scan (an AC scan may end thousands of blocks
// with one run). Arithmetic coding has no useful floor and is not bounded
// here.
void CheckDataCanHoldFirstScan(jpeg_decompress_struct* cinfo)
{
    if (cinfo->arith_code)
        return;
    if (cinfo->progressive_mode && cinfo->Ss != 0)
        ERREXIT2(cinfo, JWRN_BOGUS_PROGRESSION, cinfo->cur_comp_info[0]->component_index, 0);
    const int64_t blocksPerByte = cinfo->progressive_mode ? 8 : 4;
    if (!Image_DataCanEncode(FirstScanBlocks(*cinfo), cinfo->src->bytes_in_buffer, blocksPerByte))
        ERREXIT(cinfo, JWRN_JPEG_EOF);
}

struct DecodeJob
{
    const uint8_t* data;
    size_t length;
    int width;
    int height;
    uint8_t* pixels;
    uint8_t* row;
};

// Each output pixel from one scanline sample of components bytes: grey
// spread over red, green and blue; three components with alpha 255; four
// passed through as they come; any other count leaves the pixel zero.
void ConvertRow(const uint8_t* in, uint8_t* out, int width, int components)
{
    if (components != 1 && components != 3 && components != 4)
        return;
    for (int x = 0; x < width; ++x, out += 4, in += components)
    {
        out[0] = in[0];
        out[1] = in[components == 1 ? 0 : 1];
        out[2] = in[components == 1 ? 0 : 2];
        out[3] = components == 4 ? in[3] : 255;
    }
}

bool DecodeJPEG(DecodeJob* job)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnErrorExit;
    errors.base.emit_message = OnMessage;
    errors.pixelsComplete = false;
    if (setjmp(errors.jump))
    {
        jpeg_destroy_decompress(&cinfo);
        MemFree(job->row);
        job->row = nullptr;
        MemFree(job->pixels);
        job->pixels = nullptr;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // The library's own buffers (a progressive image keeps all its
    // coefficients) stay within what the largest allowed image needs.
    cinfo.mem->max_memory_to_use = long(kImageMaxPixels * 4);
    jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->length));

    int header;
    while ((header = jpeg_read_header(&cinfo, FALSE)) == JPEG_HEADER_TABLES_ONLY)
    {
    }
    if (header != JPEG_HEADER_OK || !Image_SizeAllowed(cinfo.image_width, cinfo.image_height))
    {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    CheckDataCanHoldFirstScan(&cinfo);
    jpeg_start_decompress(&cinfo);
    const int width = int(cinfo.output_width), height = int(cinfo.output_height);
    const int components = cinfo.output_components;
    // A picture decoded for a request whose blocks memory cannot hold fails
    // by a throw (MemoryManager_RequestScope): caught here, so that the
    // library's error path frees what it made.
    try
    {
        job->row = static_cast<uint8_t*>(MemAllocNoClear(size_t(width) * size_t(components)));
        job->pixels = Image_AllocPixels(width, height);
    }
    catch (const std::bad_alloc&)
    {
    }
    if (job->row == nullptr || job->pixels == nullptr)
        ERREXIT(&cinfo, JERR_OUT_OF_MEMORY);
    while (cinfo.output_scanline < cinfo.output_height)
    {
        const size_t y = cinfo.output_scanline;
        JSAMPROW row = job->row;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            ERREXIT(&cinfo, JERR_INPUT_EMPTY);
        ConvertRow(job->row, job->pixels + y * size_t(width) * 4, width, components);
    }
    errors.pixelsComplete = true;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    MemFree(job->row);
    job->row = nullptr;
    job->width = width;
    job->height = height;
    return true;
}

} // namespace

uint8_t* JPEG_DecodeRGBA(const void* data, size_t length, int* width, int* height)
{
    if (data == nullptr || length == 0)
        return nullptr;
    DecodeJob job{static_cast<const uint8_t*>(data), length, 0, 0, nullptr, nullptr};
    if (!DecodeJPEG(&job))
        return nullptr;
    *width = job.width;
    *height = job.height;
    return job.pixels;
}

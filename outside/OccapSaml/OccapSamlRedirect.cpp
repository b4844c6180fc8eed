/*
 * Compresses a whole text in a single zlib call, into a buffer sized beforehand by deflateBound so
 * that no loop over partial output is needed.
 */
#include <zlib.h>

#include <cstring>
#include <string>

#include "OccapSaml.h"

bool OccapSamlDeflateRaw(const std::string& lpBytes, std::string& strOut) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Negative window bits: raw DEFLATE, without the zlib header and checksum.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    strOut.assign(deflateBound(&z, lpBytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(lpBytes.data()));
    z.avail_in = static_cast<uInt>(lpBytes.size());
    z.next_out = reinterpret_cast<Bytef*>(strOut.data());
    z.avail_out = static_cast<uInt>(strOut.size());
    const int rc = deflate(&z, Z_FINISH);
    // The bound is usually larger than the result, so the unused tail is cut off.
    strOut.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

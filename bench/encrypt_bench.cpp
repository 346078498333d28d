// bench_encrypt encrypt|decrypt KEY SRC DST [CHUNK]
// Copies SRC to DST through Lumacore::EncryptIO the way file decryption
// does: CHUNK-byte pieces (16384 by default, as file decryption uses)
// between an EncryptIO on one side and a BufferedIO on the other, then the
// final block (encrypting) or a flush (decrypting).
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/lumacore/encrypt_io.h"

int main(int argc, char** argv)
{
    if (argc < 5 || argc > 6 || (std::strcmp(argv[1], "encrypt") != 0 && std::strcmp(argv[1], "decrypt") != 0)) {
        std::fprintf(stderr, "usage: %s encrypt|decrypt KEY SRC DST [CHUNK]\n", argv[0]);
        return 2;
    }
    const size_t chunk = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 16384;
    if (chunk == 0) return 2;
    const bool encrypt = std::strcmp(argv[1], "encrypt") == 0;
    int in = ::open(argv[3], O_RDONLY);
    int out = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror("open");
        return 1;
    }
    Lumacore::File in_file(in), out_file(out);
    Lumacore::EncryptIO cipher;
    Lumacore::BufferedIO plain;
    cipher.SetKey(argv[2], "40718265");
    Lumacore::BufferedIOBase& reader = encrypt ? static_cast<Lumacore::BufferedIOBase&>(plain) : cipher;
    Lumacore::BufferedIOBase& writer = encrypt ? static_cast<Lumacore::BufferedIOBase&>(cipher) : plain;
    if (reader.Attach(&in_file) != 0 || writer.Attach(&out_file) != 0) return 1;
    std::vector<char> buf(chunk);
    for (;;) {
        ssize_t n = reader.Read(buf.data(), buf.size());
        if (n <= 0) break;
        if (writer.Write(buf.data(), static_cast<size_t>(n)) != n) break;
    }
    int done = encrypt ? cipher.FinishWrite() : plain.Flush();
    if (done != 0 || reader.GetStatus() != 0 || writer.GetStatus() != 0) {
        std::fprintf(stderr, "transfer failed (%d, %d)\n", reader.GetStatus(), writer.GetStatus());
        return 1;
    }
    return 0;
}

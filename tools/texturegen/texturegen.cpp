// Draws the cube texture and writes it as a PCX file: texturegen OUTPUT
#include <cstdio>

#include "fileout/file_out.h"
#include "texturegen/pcx_writer.h"
#include "texturegen/texture_picture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: texturegen OUTPUT\n");
        return 2;
    }
    if (!fileout::SaveFile(argv[1], pcx::Encode(pcx::MakeTexturePicture()))) {
        std::fprintf(stderr, "texturegen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

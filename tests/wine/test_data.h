// Byte patterns both sides know: tests/wine/harness/patterns.py builds the same.
#ifndef TAVRELCOM_WINE_TEST_DATA_H
#define TAVRELCOM_WINE_TEST_DATA_H

// What the instrument's "BLOCK n" sends: byte i is (i * 7 + 3) & 0xFF.
unsigned char BlockByte(unsigned i);

// Upload line k (0..255) of UPLOAD_LINE bytes: "D<kkk>:", then bytes of every
// value except CR, LF and ESC (which the instrument treats as line ends and
// the abort byte), then LF. 256 of them make 64 KiB.
const unsigned UPLOAD_LINE = 256;
const unsigned UPLOAD_LINES = 256;
void UploadLine(unsigned k, unsigned char *out);

// Numbered text lines of SEQUENCE_LINE bytes ("Q<nnnn> " then letters, LF),
// the last one shorter, filling exactly total bytes (total % 100 == 0 or >= 7
// left over). Returns how many lines were made; *next is the next number.
const unsigned SEQUENCE_LINE = 100;
unsigned SequenceLines(unsigned first, unsigned total, char *out, unsigned *next);

#endif

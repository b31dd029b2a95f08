#pragma once
// The stream GMime parses a message from: a memory stream that hands the parser whole lines.
//
// GMime 3.2 reads its input 4,096 bytes at a time and can take the bytes at the start of a
// read for the start of a line: when a line longer than that ends, across a read, in a tail
// that looks like a boundary ("xxx...--b1"), the tail becomes a boundary line, so the text is
// cut short or the next part loses its headers. Here each read ends after a "\n" when the
// bytes asked for hold one; a longer line is cut before a byte that is not "-", so that no
// read begins like a boundary line (within a run of some 2 KB of "-", only a boundary that
// long could still be matched).

struct _GByteArray;
struct _GMimeStream;

namespace pipeline {

// A new stream over `bytes`, which it does not own (g_mime_stream_mem_set_owner changes that).
_GMimeStream* line_stream_new(_GByteArray* bytes);

}

// The subcommands of quillbench, one source file each. Each takes the arguments after the
// subcommand's name, with the name itself in argv[0], as a program's main would.
#pragma once

int corpus_main(int argc, char** argv);   // corpus.cpp: the generated corpus into a directory
int extract_main(int argc, char** argv);  // extract.cpp: rar_extract against zlib, libdeflate
int tunes_main(int argc, char** argv);    // tunes.cpp: one rar_extract per tune, packing choices
int ab_main(int argc, char** argv);       // ab.cpp: two builds of the library in one process

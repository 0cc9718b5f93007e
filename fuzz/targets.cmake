# The fuzz targets: one per reader, plus content detection.
qv_fuzzer(fuzz_detect ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_detect.cpp LIBS qv_io)
qv_fuzzer(fuzz_bmp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_bmp.cpp LIBS qv_codecs)

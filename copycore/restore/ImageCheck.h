#pragma once
#include <functional>
#include <vector>
#include "copycore/image/ImageFolder.h"

// What keeps an image from being restored. The restore asks before it writes
// anything, so a damaged or incomplete image leaves every target as it was.
enum class ImageFault { NONE, INCOMPLETE, DAMAGED, STOPPED };

// A device sector size an image may record: a power of two from 512 to 64 KiB.
bool validSectorSize(u32 bytes);

// Checks the container's records and every stream's descriptor against each
// other and against the image's own partition table, then walks the block
// lists of the streams in scan (their indexes) to the end: every run inside
// its stream, as many blocks as the descriptor records, the data ending
// exactly with the list, and every compressed entry inflating (on
// inflateWorkers threads) to exactly its blocks with its zlib check value
// right. stop is asked between pieces of data.
ImageFault checkImageForRestore(const Ref<ImageFileReader>& image, const std::vector<u32>& scan, u32 inflateWorkers,
                                const std::function<bool()>& stop);

#pragma once
#include "widgets/CharFilter.h"
// The image name field's filters: FileNameFilter lets through what a FAT
// short name may hold (lower case added, bytes above 0x7F kept);
// AcceptAllFilter lets everything through, for a field showing a notice.
class FileNameFilter : public CharFilter {
public:
    static Ref<FileNameFilter> create();
    char filter(char c) override;
};
class AcceptAllFilter : public CharFilter {
public:
    static Ref<AcceptAllFilter> create();
    char filter(char c) override { return c; }
};

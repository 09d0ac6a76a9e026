// How TALVEN.APP is laid out, for the writer and for what reads the file back (talven-inbox):
// the header art, then one line per field of the record in the record's order, each made by
// the field's template, with a section header before the first field of each section. The texts
// themselves are in the data block.
#pragma once

#include "data/data.h"
#include "form/application_record.h"

// The section header that goes before `field`, or null when the field goes on in its section.
inline const char* section_before(int field) {
  switch (field) {
    case kHandle: return section_headers[0];
    case kAffiliate1: return section_headers[1];
    case kReference1: return section_headers[2];
    case kBbsName: return section_headers[3];
    case kLine1: return section_headers[4];
    default: return nullptr;
  }
}

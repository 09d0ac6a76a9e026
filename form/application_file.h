// Writes the answers to TALVEN.APP: the art header, then five sections of fixed-width lines.
#pragma once

#include "form/application_record.h"

void write_application(const ApplicationRecord& record);

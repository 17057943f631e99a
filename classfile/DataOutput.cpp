#include "classfile/DataOutput.h"

void DataOutput::write(const unsigned char* data, int length) {
    for (int i = 0; i < length; i++) {
        myTarget.add(data[i]);
    }
}

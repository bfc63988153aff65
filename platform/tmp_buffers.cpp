// Stand-in for the shared work buffers until their own code lands; replaced
// by it at merge (same names).
#include "platform/buffers.h"
static unsigned char b1[3145728], b2[3145728];
unsigned char* gpbuffer1 = b1;
void InitBuffers() {}
unsigned char* GetBuffer1() { return b1; }
unsigned char* GetBuffer2() { return b2; }
int PutBuffer1() { return 1; }
int PutBuffer2() { return 1; }

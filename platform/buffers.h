// Stand-in for the shared work buffers until their own code lands; replaced
// by it at merge (same names).
#pragma once
void InitBuffers();
unsigned char* GetBuffer1();
unsigned char* GetBuffer2();
int PutBuffer1();
int PutBuffer2();
extern unsigned char* gpbuffer1;

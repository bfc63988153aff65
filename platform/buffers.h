#pragma once
void InitBuffers();
unsigned char* GetBuffer1();
unsigned char* GetBuffer2();
int PutBuffer1();
int PutBuffer2();
extern unsigned char* gpbuffer1;

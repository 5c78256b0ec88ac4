/*
 * Declares the SHA-256 and MD5 calls of the macOS SDK's CommonCrypto, with its types, so sources
 * that use them compile on Linux; nothing is defined.
 */
#pragma once
#include <cstdint>

typedef uint32_t CC_LONG;
typedef struct CC_SHA256state_st { uint32_t count[2]; uint32_t hash[8]; uint32_t wbuf[16]; } CC_SHA256_CTX;
extern "C"
{
    int CC_SHA256_Init (CC_SHA256_CTX* c);
    int CC_SHA256_Update (CC_SHA256_CTX* c, const void* data, CC_LONG len);
    int CC_SHA256_Final (unsigned char* md, CC_SHA256_CTX* c);

    // Deprecated by the SDK from macOS 10.15 on, as it marks it.
    unsigned char* CC_MD5 (const void* data, CC_LONG len, unsigned char* md)
        __attribute__((deprecated ("This function is cryptographically broken and should not be used in security contexts.")));
}

#pragma once
struct KELVARA_API Hidden {};

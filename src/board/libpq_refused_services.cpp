// GSSAPI and LDAP refused, for the copy of libpq linked into
// chat-postgres.cgi.
//
// Debian's libpq.a calls GSSAPI (Kerberos login and encryption) and LDAP
// (service lookups), whose static libraries Debian does not ship. The
// copy's references to them are renamed to these functions
// (cmake/LinkedLibpq.cmake), which act as a GSSAPI and an LDAP library that
// can do nothing: a connection that does not ask for either never notices;
// one that requires GSSAPI, or a service entry that names an LDAP URL, fails
// with the messages below. Password, SCRAM, peer and TLS logins keep
// working. Every function follows its library's published C interface
// (RFC 2744 for GSSAPI, the OpenLDAP manual for LDAP): outputs cleared,
// nothing allocated, so that releasing what they gave is harmless.
#include <cstddef>
#include <cstdint>

namespace {

using OmUint32 = std::uint32_t;

// gss_buffer_desc and gss_OID_desc.
struct GssBuffer {
  std::size_t length;
  void* value;
};
struct GssOid {
  OmUint32 length;
  void* elements;
};

constexpr OmUint32 kGssComplete = 0;
// GSS_S_FAILURE: routine error 13.
constexpr OmUint32 kGssFailure = 13u << 16;

char gss_refusal[] = "GSSAPI is not available: this program links libpq without it";
char ldap_refusal[] = "LDAP is not available: this program links libpq without it";

// The name type of host-based services, 1.2.840.113554.1.2.1.4.
char hostbased_service_oid[] = "\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04";
GssOid hostbased_service{10, hostbased_service_oid};

OmUint32 Refuse(OmUint32* minor) {
  if (minor != nullptr) *minor = 0;
  return kGssFailure;
}

OmUint32 Released(OmUint32* minor) {
  if (minor != nullptr) *minor = 0;
  return kGssComplete;
}

void Clear(GssBuffer* buffer) {
  if (buffer != nullptr) *buffer = GssBuffer{0, nullptr};
}

template <typename Handle>
void Clear(Handle** handle) {
  if (handle != nullptr) *handle = nullptr;
}

// LDAP_OTHER and LDAP_OPT_ERROR.
constexpr int kLdapOther = 0x50;
constexpr int kLdapOptionError = -1;

}  // namespace

extern "C" {

GssOid* chat_refused_GSS_C_NT_HOSTBASED_SERVICE = &hostbased_service;

OmUint32 chat_refused_gss_acquire_cred(OmUint32* minor, void*, OmUint32, void*, int, void** credential,
                                       void** mechanisms, OmUint32* seconds) {
  Clear(credential);
  Clear(mechanisms);
  if (seconds != nullptr) *seconds = 0;
  return Refuse(minor);
}

OmUint32 chat_refused_gss_import_name(OmUint32* minor, const GssBuffer*, const GssOid*, void** name) {
  Clear(name);
  return Refuse(minor);
}

OmUint32 chat_refused_gss_init_sec_context(OmUint32* minor, void*, void**, void*, const GssOid*, OmUint32,
                                           OmUint32, void*, const GssBuffer*, GssOid** mechanism,
                                           GssBuffer* output, OmUint32* flags, OmUint32* seconds) {
  Clear(mechanism);
  Clear(output);
  if (flags != nullptr) *flags = 0;
  if (seconds != nullptr) *seconds = 0;
  return Refuse(minor);
}

OmUint32 chat_refused_gss_wrap(OmUint32* minor, void*, int, OmUint32, const GssBuffer*, int* confidential,
                               GssBuffer* output) {
  if (confidential != nullptr) *confidential = 0;
  Clear(output);
  return Refuse(minor);
}

OmUint32 chat_refused_gss_unwrap(OmUint32* minor, void*, const GssBuffer*, GssBuffer* output, int* confidential,
                                 OmUint32* quality) {
  Clear(output);
  if (confidential != nullptr) *confidential = 0;
  if (quality != nullptr) *quality = 0;
  return Refuse(minor);
}

OmUint32 chat_refused_gss_wrap_size_limit(OmUint32* minor, void*, int, OmUint32, OmUint32, OmUint32* largest) {
  if (largest != nullptr) *largest = 0;
  return Refuse(minor);
}

// Every status reads as the one refusal, in one part.
OmUint32 chat_refused_gss_display_status(OmUint32* minor, OmUint32, int, const GssOid*, OmUint32* context,
                                         GssBuffer* text) {
  if (context != nullptr) *context = 0;
  if (text != nullptr) *text = GssBuffer{sizeof gss_refusal - 1, gss_refusal};
  return Released(minor);
}

// The display text above is static: releasing a buffer only clears it.
OmUint32 chat_refused_gss_release_buffer(OmUint32* minor, GssBuffer* buffer) {
  Clear(buffer);
  return Released(minor);
}

OmUint32 chat_refused_gss_release_cred(OmUint32* minor, void** credential) {
  Clear(credential);
  return Released(minor);
}

OmUint32 chat_refused_gss_release_name(OmUint32* minor, void** name) {
  Clear(name);
  return Released(minor);
}

OmUint32 chat_refused_gss_delete_sec_context(OmUint32* minor, void** context, GssBuffer* output) {
  Clear(context);
  Clear(output);
  return Released(minor);
}

// No LDAP session can be made; the rest is never reached with one.
void* chat_refused_ldap_init(const char*, int) { return nullptr; }
char* chat_refused_ldap_err2string(int) { return ldap_refusal; }
int chat_refused_ldap_set_option(void*, int, const void*) { return kLdapOptionError; }
int chat_refused_ldap_simple_bind(void*, const char*, const char*) { return -1; }
int chat_refused_ldap_search_st(void*, const char*, int, const char*, char**, int, void*, void** result) {
  Clear(result);
  return kLdapOther;
}
int chat_refused_ldap_result(void*, int, int, void*, void** result) {
  Clear(result);
  return -1;
}
int chat_refused_ldap_count_entries(void*, void*) { return -1; }
void* chat_refused_ldap_first_entry(void*, void*) { return nullptr; }
void** chat_refused_ldap_get_values_len(void*, void*, const char*) { return nullptr; }
void chat_refused_ldap_value_free_len(void**) {}
int chat_refused_ldap_msgfree(void*) { return 0; }
int chat_refused_ldap_unbind(void*) { return 0; }
}

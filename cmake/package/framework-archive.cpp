// The framework library's one source when its objects come from another build's archive
// (FERNHALL_FRAMEWORK_ARCHIVE in cmake/Package.cmake): a static library needs a source.
namespace hub::framework_archive
{
    int linkedFromArchive = 1;
}

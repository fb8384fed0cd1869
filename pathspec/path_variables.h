// The variables a path spec may name: one list, which the launcher expands and
// the packer checks a spec against before it puts it into a launcher.
#pragma once

// Where a variable's value comes from.
enum class path_variable_source {
    temp_folder,
    home_folder,
    cache_folder,
    program_name,
    program_base,
    program_dir,
    company_text,
    product_text,
    file_version_text,
    product_version_text,
    run_token,
};

struct path_variable {
    const wchar_t *name; // ASCII; also the token kind of a run_token
    path_variable_source source;
};

// Looked up in this order; the first name equal without regard to ASCII case decides.
inline constexpr path_variable path_variables[] = {
    {L"TEMP", path_variable_source::temp_folder},
    {L"PROGRAM", path_variable_source::program_name},
    {L"PROGRAM_BASE", path_variable_source::program_base},
    {L"PROGRAM_DIR", path_variable_source::program_dir},
    {L"PID", path_variable_source::run_token},
    {L"HOME", path_variable_source::home_folder},
    {L"CACHE_DIR", path_variable_source::cache_folder},
    {L"COMPANY", path_variable_source::company_text},
    {L"PRODUCT", path_variable_source::product_text},
    {L"VERSION", path_variable_source::file_version_text},
    {L"FILE_VERSION", path_variable_source::file_version_text},
    {L"PRODUCT_VERSION", path_variable_source::product_version_text},
    {L"RANDOM", path_variable_source::run_token},
    {L"TIME_US", path_variable_source::run_token},
    {L"TIME", path_variable_source::run_token},
};

// A folder's value loses every trailing separator.
inline constexpr bool is_folder_variable(path_variable_source source) {
    return source == path_variable_source::temp_folder ||
           source == path_variable_source::home_folder ||
           source == path_variable_source::cache_folder;
}

// A spec that begins with one of these names an absolute path.
inline constexpr bool is_absolute_variable(path_variable_source source) {
    return is_folder_variable(source) || source == path_variable_source::program_name ||
           source == path_variable_source::program_base ||
           source == path_variable_source::program_dir;
}

# Install-time part of Packaging.cmake: writes the systemd unit and the
# service's start script with the paths they will have under the prefix of
# this installation, and installs them.
#
# Set by the install(CODE) before it: TAVRO_PACKAGING_DIR (the sources),
# TAVRO_PACKAGING_WORK_DIR (a folder of the build), TAVRO_INSTALL_BINDIR and
# TAVRO_INSTALL_LIBEXECDIR (as GNUInstallDirs gave them).

# tavro_installed_path(VAR DIR): DIR under the prefix, unless it is absolute.
function(tavro_installed_path var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

tavro_installed_path(tavro_bin_dir "${TAVRO_INSTALL_BINDIR}")
tavro_installed_path(tavro_libexec_dir "${TAVRO_INSTALL_LIBEXECDIR}/tavroctl")
tavro_installed_path(tavro_unit_dir "lib/systemd/system")

# Placeholders of the two templates.
set(TAVROCTL_PROGRAM "${tavro_bin_dir}/TavroCtl")
set(TAVROCTL_SERVICE_PROGRAM "${tavro_libexec_dir}/tavroctl-service")

# One folder per destination, so that installations to different places
# (cpack beside a cmake --install) never write the same files.
string(MD5 tavro_destination_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(tavro_out "${TAVRO_PACKAGING_WORK_DIR}/install-${tavro_destination_key}")
configure_file("${TAVRO_PACKAGING_DIR}/tavroctl-service.in" "${tavro_out}/tavroctl-service" @ONLY)
configure_file("${TAVRO_PACKAGING_DIR}/tavroctl.service.in" "${tavro_out}/tavroctl.service" @ONLY)

file(INSTALL DESTINATION "${tavro_libexec_dir}" TYPE PROGRAM FILES "${tavro_out}/tavroctl-service")
file(INSTALL DESTINATION "${tavro_unit_dir}" TYPE FILE FILES "${tavro_out}/tavroctl.service")

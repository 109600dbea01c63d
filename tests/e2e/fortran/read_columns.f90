! read_columns FILE: reads pillar's column records with plain unformatted READ statements and
! checks every label word and value against the sets of column_sets, in the order the records
! must come: set by set, point by point. Prints "OK n" for n records and a file that ends after
! them; the first mismatch is printed and stops the program with status 1.
program read_columns
  use iso_fortran_env, only: iostat_end
  use column_sets
  implicit none
  integer(8) :: ibuf(8), want(8)
  real(8) :: col(maxlev)
  character(len=256) :: file
  integer :: s, l, k, i, n, ios, nwds, nlev
  call get_command_argument(1, file)
  open(1, file=trim(file), form='unformatted', access='sequential', status='old')
  n = 0
  do s = 1, nsets
    nwds = int(set_ilg(s) * set_jlat(s))
    nlev = set_nlev(s)
    do k = 1, nwds
      n = n + 1
      read(1, iostat=ios) (ibuf(i), i = 1, 8)
      if (ios /= 0) call fail('label record', ios)
      want = [kind_zonl(), set_step(s), code(set_name(s)), int(k, 8), int(nlev, 8), 1_8, &
              set_ilg(s) * 1000 + set_jlat(s), 1_8]
      do i = 1, 8
        if (ibuf(i) /= want(i)) then
          print '(a,i0,a,i0,a,z16.16,a,z16.16)', 'record ', n, ' label word ', i, ': ', &
                ibuf(i), ' not ', want(i)
          stop 1
        end if
      end do
      read(1, iostat=ios) (col(l), l = 1, nlev)
      if (ios /= 0) call fail('data record', ios)
      do l = 1, nlev
        if (transfer(col(l), 0_8) /= transfer(value(s, l, k), 0_8)) then
          print '(a,i0,a,i0,a,es25.17,a,es25.17)', 'record ', n, ' value ', l, ': ', col(l), &
                ' not ', value(s, l, k)
          stop 1
        end if
      end do
    end do
  end do
  read(1, iostat=ios) i
  if (ios /= iostat_end) then
    print '(a,i0,a,i0,a)', 'after record ', n, ': iostat ', ios, ' instead of the end of the file'
    stop 1
  end if
  close(1)
  print '(a,i0)', 'OK ', n
contains
  subroutine fail(what, status)
    character(len=*), intent(in) :: what
    integer, intent(in) :: status
    print '(a,i0,a,a,a,i0)', 'record ', n, ': ', what, ': iostat ', status
    stop 1
  end subroutine fail
end program read_columns

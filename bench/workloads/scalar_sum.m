% s = s + i*0.5 over 100000 steps, @REPS@ times; the checksum is s.
for r = 1:@REPS@
  s = 0;
  for i = 1:100000
    s = s + i * 0.5;
  end
end
printf("%.17g\n", s);

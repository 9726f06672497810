// mirb-judge's system layer on Windows: being written.
#error "mirb-judge's Windows layer is not written yet"

       $$$$$$$$$s  .d$%$$s.  $$$ý     $$$   $$$ .d$$$$$$   $$$s  $$$
       `ý$$$$$$$P d$$P' `$$s $$$      $$$   $$$ $$$'  ý    $$$$s $$$
       : $$$$     $$$    $$$ $$$      `$$. .$$' $$$        $$$`$%$$$
    °°   $$$$ ±²  $$$$$$$$$$ $$$ ²±°   $$$y$$$  $$$$$$ °   $$$ `$$$$   °°
       | $$$$     $$$    $$$ $$$   .    `$$$'   $$$i  .    $$$  `$$$  .
       . $$$$     $$$    $$$ $$$$$$$ý    `$'    `S$$$$$$   `$$   $$$ ý  .
         $$$$                                                    $$$ ý
       : $$$$                                                    $$$ :
         $$P         application generator version 1.O          `ý$$      .
         $'          coding by drell vantor [plisk/vom]!          $$    ,
         :                                                         :
         `                                                         '   .

-[Personal]-------------------------------------------------------------
Handle        : Vortex                                  
Acronym       : VTX                                     
Email Address : vortex@example.org                      
-[Affiliations]---------------------------------------------------------
Affiliate 1   :                                         
Affiliate 2   :                                         
Affiliate 3   :                                         
-[References]-----------------------------------------------------------
Reference 1   :                                         
Reference 2   :                                         
Reference 3   :                                         
-[BBS Info If Any]-------------------------------------------------------
BBS Name      :                                         
BBS Number    :                                         
-[5 Line Essay]----------------------------------------------------------
Line 1        : I draw ANSI.                                
Line 2        :                                             
Line 3        :                                             
Line 4        :                                             
Line 5        :                                             
